// Loads the executable's shared libraries and ends (see bench/CMakeLists.txt).
int main() { return 0; }

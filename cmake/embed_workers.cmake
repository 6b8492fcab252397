# Writes the semantic worker programs into a source file as raw strings, byte for
# byte: cmake -DWORKERS=<folder> -DOUT=<file> -P embed_workers.cmake
file(READ ${WORKERS}/clapsep_worker.py clapsep)
file(READ ${WORKERS}/audiosep_worker.py audiosep)
foreach(program clapsep audiosep)
  string(FIND "${${program}}" ")kova_worker\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${program}_worker.py holds the raw string's closing delimiter")
  endif()
endforeach()
file(WRITE ${OUT}.tmp "// Generated from audio-engine/workers by cmake/embed_workers.cmake.\n"
     "#include \"offline/semantic_job.h\"\n\nnamespace kova::audio {\n\n"
     "std::string_view clapsep_worker_program() {\n  static constexpr std::string_view program = R\"kova_worker(${clapsep})kova_worker\";\n  return program;\n}\n\n"
     "std::string_view audiosep_worker_program() {\n  static constexpr std::string_view program = R\"kova_worker(${audiosep})kova_worker\";\n  return program;\n}\n\n"
     "}  // namespace kova::audio\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)

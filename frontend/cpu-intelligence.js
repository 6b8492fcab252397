// cpu-intelligence: page module; its page fills it in.

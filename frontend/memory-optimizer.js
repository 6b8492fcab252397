// memory-optimizer: page module; its page fills it in.

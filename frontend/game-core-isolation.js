// game-core-isolation: page module; its page fills it in.

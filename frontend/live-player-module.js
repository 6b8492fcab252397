// live-player-module: page module; its page fills it in.

// runtime-session: page module; its page fills it in.

// presentmon-capability: page module; its page fills it in.

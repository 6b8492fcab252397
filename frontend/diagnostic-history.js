// diagnostic-history: page module; its page fills it in.

// diagnostic-export: page module; its page fills it in.

// power-plan: page module; its page fills it in.

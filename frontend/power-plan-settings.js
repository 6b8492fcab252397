// power-plan-settings: page module; its page fills it in.

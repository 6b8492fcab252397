// power-plan-profiles: page module; its page fills it in.

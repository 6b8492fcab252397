// power-plan-community: page module; its page fills it in.

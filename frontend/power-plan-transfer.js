// power-plan-transfer: page module; its page fills it in.

// power-plan-xml: page module; its page fills it in.

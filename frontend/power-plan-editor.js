// power-plan-editor: page module; its page fills it in.

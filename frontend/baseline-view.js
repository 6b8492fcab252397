// baseline-view: page module; its page fills it in.

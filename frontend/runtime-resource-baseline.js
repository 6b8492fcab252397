// runtime-resource-baseline: page module; its page fills it in.

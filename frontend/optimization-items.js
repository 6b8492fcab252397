// optimization-items: page module; its page fills it in.

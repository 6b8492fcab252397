// optimization-dialogs: page module; its page fills it in.

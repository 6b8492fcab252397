// app-update: page module; its page fills it in.

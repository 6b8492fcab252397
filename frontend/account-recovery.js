// account-recovery: page module; its page fills it in.

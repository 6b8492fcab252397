// review-assets: page module; its page fills it in.

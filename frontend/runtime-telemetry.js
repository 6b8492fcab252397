// runtime-telemetry: page module; its page fills it in.

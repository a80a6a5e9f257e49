// Keeps the engine library valid while it has no sources of its own.

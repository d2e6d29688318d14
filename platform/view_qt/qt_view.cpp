// Placeholder until the Qt view lands.

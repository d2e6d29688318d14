// Placeholder until the headless view lands.

// The App deliverable is the logic and view libraries linked whole into one shared library,
// so the host loads a single file. Linking with --no-undefined proves it is self-contained.

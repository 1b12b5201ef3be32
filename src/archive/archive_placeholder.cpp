// Replaced by the archive reader's sources.

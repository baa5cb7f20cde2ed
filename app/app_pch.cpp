// Anchor for the shared precompiled headers of the app folders.

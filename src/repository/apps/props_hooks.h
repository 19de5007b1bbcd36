// What the application table gives the property model: models found by
// reference, component references translated between applications, into
// the main application's stored numbering and from stored to run-time form,
// the main application's object counts, and data-file definitions with
// their field and index numbering.
#pragma once

// Installs the repository block of PROPS_SERVICES (the other entries kept).
// Called at start-up before any thread starts.
void props_repository_hooks_install();

// The process-wide switch that stops the property lists' translation into
// the main application's numbering (clear at start). Atomic.
void props_refs_no_conversion_set(bool on);

// The services that the application table installs into the layers below
// it. Start-up calls each before any thread starts.
#pragma once

#include <cstdint>

// FM_FKEY_SERVICES of the data layer: the definitions that foreign keys
// refer to, by data-source number (fm_fkey_hooks.cpp).
void fm_fkey_services_install();

// The repository block of the property model's PROPS_SERVICES, filled into
// the table the runtime installs whole (props_services_install): models
// found by reference, component references translated between
// applications, into the main application's stored numbering and from
// stored to run-time form, the main application's object counts,
// data-file definitions with their field and index numbering, user-event
// references between applications and into the stored form, and the text
// of a model reference (props_hooks.cpp).
struct PROPS_SERVICES;
void props_repository_fill(PROPS_SERVICES& s);

// The application table's component flag: 1 when an application other
// than the main one is loaded (a component's), else 0.
#include <cstdint>
int32_t app_table_has_components();

// The process-wide switch that stops the property lists' translation into
// the main application's numbering (clear at start). Atomic.
void props_refs_no_conversion_set(bool on);

// The open applications of USR_SERVICES, filled into the table the runtime
// answers whole: the current application on top of the asking context's
// stack (stack_of gives it; null: none), the rights tables (each built once
// per load of a slot's rights entries and shared by the contexts), header
// keys and components of the application table (usr_hooks.cpp).
class GCTX;
class CTL_STACK;
struct USR_SERVICES;
void usr_app_fill(USR_SERVICES& s, CTL_STACK* (*stack_of)(GCTX* ctx));

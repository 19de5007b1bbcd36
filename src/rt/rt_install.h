// Installs what the task runtime answers for the layers below it: the
// evaluator's task and variable services, the timer table's event post and
// queue test, and the keyboard map's rebuild of the key index. Called once
// at start-up, before any thread starts; entries of those tables that other
// layers answer are kept.
#pragma once

struct TIMER_SERVICES;

// The event manager's entries of the timer table's services: the post of
// event 325 (through the timer slots with the cross-thread flag) and the
// queue test, both on the event manager of the timer's context.
void rt_timer_services_fill(TIMER_SERVICES& services);
void rt_services_install();

// Installs what the task runtime answers for the layers below it: the
// evaluator's task and variable services and the keyboard map's rebuild of
// the key index. Called once at start-up, before any thread starts; entries
// of those tables that other layers answer are kept.
#pragma once

void rt_services_install();

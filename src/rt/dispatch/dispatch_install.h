// Installs what handler dispatch answers for the context and the event
// manager, and what it asks of the context: the context's dispatch records
// made and released with it (RUN_SERVICES members), their copy around a
// nested task call, the event callback registered as an event-manager hook
// while the runtime is initialised, the runner's busy test and the lookup
// of user events by name (EVENT_SERVICES). DISPATCH_SERVICES is answered
// whole by the operation engine's installer (rt/ops/ops_install.h), which
// sees both the context and the handler runner.
// Entries that other layers answer are kept.
#pragma once

void dispatch_services_install();

// The runtime's answers to the data layer: its running task, transactions,
// exit codes, messages and timers (FM_SERVICES), the context's
// database-error state and the letters of its current task for the error
// policy (DB_ERR_SERVICES), and the event manager's current event, its
// post and clear and the status line for the wait round
// (FM_WAIT_SERVICES). Each fills its table's runtime entries in one place;
// rt_services_install calls them once, before any thread starts.
#pragma once

// The entries the frame, the screens, the application server and the
// monitor answer are kept.
void fm_services_install();
void db_err_services_install();
void fm_wait_services_install();

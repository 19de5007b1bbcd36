// The operations' table (OPS_SERVICES, rt/ops/op_services.h), answered
// whole from the view (task_view_ops_fill); the operations call the
// transactions directly. The
// printing, request and integration layers answer OPS_PRINT_SERVICES,
// OPS_REQUEST_SERVICES and OPS_CALL_SERVICES.
#pragma once

#include "rt/ops/op_services.h"

// The operations' table as the runtime answers it.
OPS_SERVICES rt_ops_services();
// Installs it (rt_services_install).
void rt_ops_services_install();

// The built-ins' VARIANT list served by the context's VARIANT table: the
// buffer built-ins and the COM built-ins share one table per context.
#pragma once

// Installs BUILTINS_COM_SERVICES, whole.
void com_table_install();

// The currency file of the foundation's currency table, opened as a
// configuration text file of the table's context (config_text.h).
#pragma once

// Installs the currency table's file services (EURO_TBL_SERVICES); called
// once with the settings layer's providers, before threads start.
void euro_file_services_install();

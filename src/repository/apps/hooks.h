// The services that the application table installs into the layers below
// it. Start-up calls each before any thread starts.
#pragma once

// APP_SECTION_SERVICES of the section layer: the stored numbering of a
// field's model reference and the field cache (section_hooks.cpp).
void app_section_hooks_install();

// FM_FKEY_SERVICES of the data layer: the definitions that foreign keys
// refer to, by data-source number (fm_fkey_hooks.cpp).
void fm_fkey_services_install();

// The HTML style list's table: expression styles evaluated by the owner
// context's evaluator. Start-up calls it once, before any thread starts.
// The application's own style file waits for the application header's
// style text, which the repository does not read yet.
#pragma once

void html_style_services_install();

// The property model's table, installed whole: the repository's block
// (models, component references, data-file definitions), the data layer's
// storage choice, and the runtime's answers about the calling thread's
// task chain and its expressions. Start-up calls it once, before any
// thread starts.
#pragma once

void props_services_install();

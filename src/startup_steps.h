#pragma once

// The process-wide start-up steps before the window, in their order: the
// application folders, the loggers, the e-mail template and notification
// settings, the general settings, the interval. Each step ends the process
// on failure as its own module says. Kept apart from the window so that
// start-up can be run without it.
void RunStartupSteps();

// Running as a system service: APL_ServiceInstall=name writes a systemd
// unit name.service that runs the same command line with APL_ServiceRun in
// place of APL_ServiceInstall and RunAsService=1 added, and enables it;
// APL_ServiceUninstall=name disables and removes it; APL_ServiceRun=name
// runs unattended: no session input, the manager told READY=1 and
// STOPPING=1, its stop, pause and continue requests (SIGTERM, SIGUSR1,
// SIGUSR2) raised as ServiceNotification on Root. The prompt ends the run.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace tv {

// Checks the settings at start-up: 1 goes on, 0 ends the process (an
// install or removal done or failed; *exit_code says which).
int service_command_line(int* exit_code);

// After the event loop and the GUI core are set up: the run's signals,
// and READY=1.
void service_run_start();

// Whether this process runs as a service.
bool service_running();

// The status record: type, state, controls accepted, exit code, service
// exit code, check point, wait hint.
std::array<int32_t, 7>& service_status();
// SetServiceState's new status told to the manager: 0 or an error code.
int service_status_report();

// The unit text for a command line (exposed for tests): *bad names a word
// that cannot be put into a unit.
std::string service_unit_text(const std::string& name, const std::string& program, const std::string& command_line,
                              const std::string& folder, bool system, std::string* bad);

}  // namespace tv

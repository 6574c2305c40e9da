/*
 * Runs one fixed command on the machine, logging before and after.
 */
#include "remote/service_shell.h"

#include "platform/command.h"
#include "platform/log.h"

void RemoteConnection() {
  zlog_info("launching ssh");
  cmd_run(kServiceShellCmd, CMD_MACHINE);
  zlog_info("launched ssh");
}

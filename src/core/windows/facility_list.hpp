#pragma once

// The one list of a machine's facilities, a line each: X(accessor, interface, simulated class).
// From it come Machine's members and accessors, the real machine's makers (win32::make_<accessor>
// in win32/win32_facilities.hpp), and the simulated machine's members, accessors, fault call names
// (Sim...::kFaultCalls) and image sections (sim/image_sections.hpp), in this order.
#include "core/windows/adlx.hpp"
#include "core/windows/autostart_host.hpp"
#include "core/windows/child_process.hpp"
#include "core/windows/clipboard.hpp"
#include "core/windows/data_protection.hpp"
#include "core/windows/com_apartment.hpp"
#include "core/windows/displays.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/event_log_channels.hpp"
#include "core/windows/file_dialog.hpp"
#include "core/windows/file_probes.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/file_versions.hpp"
#include "core/windows/firmware_tables.hpp"
#include "core/windows/graphics_adapters.hpp"
#include "core/windows/icons.hpp"
#include "core/windows/installer_launch.hpp"
#include "core/windows/identity.hpp"
#include "core/windows/known_folders.hpp"
#include "core/windows/local_pipes.hpp"
#include "core/windows/network_interfaces.hpp"
#include "core/windows/nvml.hpp"
#include "core/windows/performance_counters.hpp"
#include "core/windows/power_schemes.hpp"
#include "core/windows/processes.hpp"
#include "core/windows/protected_records.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/services.hpp"
#include "core/windows/shell.hpp"
#include "core/windows/shortcuts.hpp"
#include "core/windows/single_instance.hpp"
#include "core/windows/storage_devices.hpp"
#include "core/windows/store_packages.hpp"
#include "core/windows/system_info.hpp"
#include "core/windows/task_scheduler.hpp"
#include "core/windows/windows_installer.hpp"

// clang-format off
#define PELMOR_WINDOWS_FACILITIES(X)                             \
  X(registry, Registry, SimRegistry)                             \
  X(environment, Environment, SimEnvironment)                    \
  X(known_folders, KnownFolders, SimKnownFolders)                \
  X(services, ServiceManager, SimServices)                       \
  X(processes, Processes, SimProcesses)                          \
  X(identity, Identity, SimIdentity)                             \
  X(clipboard, Clipboard, SimClipboard)                          \
  X(file_probes, FileProbes, SimFileProbes)                      \
  X(child_processes, ChildProcesses, SimChildProcesses)          \
  X(com_apartments, ComApartments, SimComApartments)             \
  X(task_scheduler, TaskScheduler, SimTaskScheduler)             \
  X(shortcuts, Shortcuts, SimShortcuts)                          \
  X(file_dialog, FileDialog, SimFileDialog)                      \
  X(autostart_host, AutostartHost, SimAutostartHost)             \
  X(file_system, FileSystem, SimFileSystem)                      \
  X(displays, Displays, SimDisplays)                             \
  X(graphics_adapters, GraphicsAdapters, SimGraphicsAdapters)    \
  X(shell, Shell, SimShell)                                      \
  X(power_schemes, PowerSchemes, SimPowerSchemes)                \
  X(event_log_channels, EventLogChannels, SimEventLogChannels)   \
  X(file_versions, FileVersions, SimFileVersions)                \
  X(icons, Icons, SimIcons)                                      \
  X(firmware_tables, FirmwareTables, SimFirmwareTables)          \
  X(system_info, SystemInfo, SimSystemInfo)                      \
  X(storage_devices, StorageDevices, SimStorageDevices)          \
  X(network_interfaces, NetworkInterfaces, SimNetworkInterfaces)  \
  X(performance_counters, PerformanceCounters, SimPerformanceCounters) \
  X(nvml, Nvml, SimNvml)                                         \
  X(single_instance, SingleInstance, SimSingleInstance)          \
  X(adlx, AdlxBackend, SimAdlx)                                  \
  X(data_protection, DataProtection, SimDataProtection)          \
  X(windows_installer, WindowsInstaller, SimWindowsInstaller)    \
  X(store_packages, StorePackages, SimStorePackages)          \
  X(local_pipes, LocalPipes, SimLocalPipes)                      \
  X(installer_launch, InstallerLaunch, SimInstallerLaunch)      \
  X(protected_records, ProtectedRecords, SimProtectedRecords)
// clang-format on

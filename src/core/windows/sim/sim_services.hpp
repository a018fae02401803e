#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/services.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// One simulated service with its scripted behaviour.
struct SimService {
  std::string name{};
  std::string display_name{};
  std::uint32_t state = kServiceStopped;
  std::string binary_path{};
  std::uint32_t start_type = kServiceDemandStart;
  std::string description{};
  bool delayed_auto_start = false;
  // How many status queries a start (a stop) stays pending for before it is done; nullopt when it
  // never gets done (a service that hangs).
  std::optional<std::uint32_t> start_pending_queries = 0;
  std::optional<std::uint32_t> stop_pending_queries = 0;
  friend bool operator==(const SimService&, const SimService&) = default;
};

// The simulated Service Control Manager. Names compare without case; services are listed by name.
// Handles carry their access and calls check it as Windows does (5 without the right); starting a
// disabled service is 1058, a running one 1056; stopping a stopped one is 1062, and any control of
// a pending service 1061; an unknown name is 1060.
//
// Fault calls: services.open_manager (no subject), services.open_service, services.start,
// services.control, services.query_status, services.query_config (subject: the service name),
// services.enum_services (no subject), services.change_config, services.change_config2,
// services.query_config2 (subject: the service name). A change of the configuration is kept: the
// start type and the delayed flag read back as written.
class SimServices final : public ServiceManager {
 public:
  // The calls fault rules may name.
  static constexpr std::string_view kFaultCalls[] = {
      "services.change_config", "services.change_config2", "services.control",
      "services.enum_services", "services.open_manager",   "services.open_service",
      "services.query_config",  "services.query_config2",  "services.query_status",
      "services.start"};

  explicit SimServices(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  base::Result<std::unique_ptr<ServiceManagerHandle>, WindowsError> open_manager(
      std::uint32_t access) override;
  base::Result<std::unique_ptr<ServiceHandle>, WindowsError> open_service(
      ServiceManagerHandle& manager, std::string_view name, std::uint32_t access) override;
  base::Result<void, WindowsError> start_service(ServiceHandle& service) override;
  base::Result<void, WindowsError> send_stop(ServiceHandle& service) override;
  base::Result<ServiceStatusProcess, WindowsError> query_service_status(
      ServiceHandle& service) override;
  base::Result<std::vector<EnumeratedService>, WindowsError> enum_services(
      ServiceManagerHandle& manager) override;
  RawServiceConfig query_raw_config(ServiceHandle& service) override;
  base::Result<void, WindowsError> change_start_type(ServiceHandle& service,
                                                     std::uint32_t start_type) override;
  base::Result<void, WindowsError> change_delayed_auto_start(ServiceHandle& service,
                                                             bool delayed) override;
  base::Result<bool, WindowsError> query_delayed_auto_start(ServiceHandle& service) override;

  // Adds the service, or replaces the one of that name.
  void put(SimService service);
  std::optional<SimService> get(std::string_view name) const;
  std::vector<SimService> services() const;

  // What the calls did to one service, for tests.
  struct Counters {
    std::size_t status_queries = 0;
    std::size_t start_requests = 0;
    std::size_t stop_controls = 0;
    std::size_t config_changes = 0;  // successful ChangeServiceConfigW and ChangeServiceConfig2W
  };
  Counters counters(std::string_view name) const;

 private:
  struct Entry {
    SimService service;
    Counters counters;
    std::optional<std::uint32_t> countdown;  // status queries left of the pending change
    std::uint32_t process_id = 0;
  };
  Entry* find(std::string_view name);  // caller holds the lock

  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::map<std::u16string, Entry> services_;
  std::uint32_t next_process_id_ = 1000;
};

}  // namespace pelmor::windows::sim

// The error module in its debug form: report over RTT, then halt for good.
#include "app_error.h"

#include <dlfcn.h>

#include <cstdio>

#include "nrf_log.h"
#include "sim/kernel.h"
#include "sim/trace.h"

using sim::kernel;

namespace {

struct Name {
  ret_code_t code;
  const char* name;
};

const Name kNames[] = {
    {NRF_SUCCESS, "NRF_SUCCESS"},
    {NRF_ERROR_SVC_HANDLER_MISSING, "NRF_ERROR_SVC_HANDLER_MISSING"},
    {NRF_ERROR_SOFTDEVICE_NOT_ENABLED, "NRF_ERROR_SOFTDEVICE_NOT_ENABLED"},
    {NRF_ERROR_INTERNAL, "NRF_ERROR_INTERNAL"},
    {NRF_ERROR_NO_MEM, "NRF_ERROR_NO_MEM"},
    {NRF_ERROR_NOT_FOUND, "NRF_ERROR_NOT_FOUND"},
    {NRF_ERROR_NOT_SUPPORTED, "NRF_ERROR_NOT_SUPPORTED"},
    {NRF_ERROR_INVALID_PARAM, "NRF_ERROR_INVALID_PARAM"},
    {NRF_ERROR_INVALID_STATE, "NRF_ERROR_INVALID_STATE"},
    {NRF_ERROR_INVALID_LENGTH, "NRF_ERROR_INVALID_LENGTH"},
    {NRF_ERROR_INVALID_FLAGS, "NRF_ERROR_INVALID_FLAGS"},
    {NRF_ERROR_INVALID_DATA, "NRF_ERROR_INVALID_DATA"},
    {NRF_ERROR_DATA_SIZE, "NRF_ERROR_DATA_SIZE"},
    {NRF_ERROR_TIMEOUT, "NRF_ERROR_TIMEOUT"},
    {NRF_ERROR_NULL, "NRF_ERROR_NULL"},
    {NRF_ERROR_FORBIDDEN, "NRF_ERROR_FORBIDDEN"},
    {NRF_ERROR_INVALID_ADDR, "NRF_ERROR_INVALID_ADDR"},
    {NRF_ERROR_BUSY, "NRF_ERROR_BUSY"},
    {NRF_ERROR_CONN_COUNT, "NRF_ERROR_CONN_COUNT"},
    {NRF_ERROR_RESOURCES, "NRF_ERROR_RESOURCES"},
    {NRF_ERROR_MODULE_ALREADY_INITIALIZED, "NRF_ERROR_MODULE_ALREADY_INITIALIZED"},
    {NRF_ERROR_DRV_TWI_ERR_OVERRUN, "NRF_ERROR_DRV_TWI_ERR_OVERRUN"},
    {NRF_ERROR_DRV_TWI_ERR_ANACK, "NRF_ERROR_DRV_TWI_ERR_ANACK"},
    {NRF_ERROR_DRV_TWI_ERR_DNACK, "NRF_ERROR_DRV_TWI_ERR_DNACK"},
    {BLE_ERROR_NOT_ENABLED, "BLE_ERROR_NOT_ENABLED"},
    {BLE_ERROR_INVALID_CONN_HANDLE, "BLE_ERROR_INVALID_CONN_HANDLE"},
    {BLE_ERROR_INVALID_ATTR_HANDLE, "BLE_ERROR_INVALID_ATTR_HANDLE"},
    {BLE_ERROR_INVALID_ADV_HANDLE, "BLE_ERROR_INVALID_ADV_HANDLE"},
    {BLE_ERROR_INVALID_ROLE, "BLE_ERROR_INVALID_ROLE"},
    {BLE_ERROR_GATTS_INVALID_ATTR_TYPE, "BLE_ERROR_GATTS_INVALID_ATTR_TYPE"},
    {BLE_ERROR_GATTS_SYS_ATTR_MISSING, "BLE_ERROR_GATTS_SYS_ATTR_MISSING"},
};

// The program counter of the caller, as an address inside the image (from the flash start),
// so that reports do not depend on where the host happened to load the firmware.
uint32_t image_pc(void* ret) {
  Dl_info info;
  if (ret && dladdr(ret, &info) && info.dli_fbase) {
    auto off = reinterpret_cast<uintptr_t>(ret) - reinterpret_cast<uintptr_t>(info.dli_fbase);
    return static_cast<uint32_t>(0x26000u + (off & 0x7FFFFu));
  }
  return 0;
}

// The record app_error_save_and_stop keeps (a debugger reads it).
struct {
  uint32_t fault_id;
  uint32_t pc;
  uint32_t error_info;
} m_error_data;

}  // namespace

extern "C" {

const char* nrf_strerror_get(ret_code_t code) {
  for (const Name& n : kNames) {
    if (n.code == code) return n.name;
  }
  return "Unknown error code";
}

void app_error_handler(ret_code_t error_code, uint32_t line_num, const uint8_t* p_file_name) {
  kernel().call(__func__, 0);
  error_info_t info{line_num, p_file_name, error_code};
  app_error_fault_handler(NRF_FAULT_ID_SDK_ERROR, image_pc(__builtin_return_address(0)),
                          reinterpret_cast<uintptr_t>(&info));
}

void app_error_handler_bare(ret_code_t error_code) {
  kernel().call(__func__, 0);
  error_info_t info{0, nullptr, error_code};
  app_error_fault_handler(NRF_FAULT_ID_SDK_ERROR, image_pc(__builtin_return_address(0)),
                          reinterpret_cast<uintptr_t>(&info));
}

void app_error_fault_handler(uint32_t id, uint32_t pc, uintptr_t info) {
  kernel().disable_all_interrupts();
  NRF_LOG_FINAL_FLUSH();
  switch (id) {
    case NRF_FAULT_ID_SD_ASSERT:
      nrf_log_frontend_std(NRF_LOG_SEVERITY_ERROR, "app", "SOFTDEVICE: ASSERTION FAILED");
      break;
    case NRF_FAULT_ID_APP_MEMACC:
      nrf_log_frontend_std(NRF_LOG_SEVERITY_ERROR, "app", "SOFTDEVICE: INVALID MEMORY ACCESS");
      break;
    case NRF_FAULT_ID_SDK_ASSERT: {
      auto* a = reinterpret_cast<const assert_info_t*>(info);
      nrf_log_frontend_std(NRF_LOG_SEVERITY_ERROR, "app", "ASSERTION FAILED at %s:%u",
                           reinterpret_cast<const char*>(a->p_file_name), static_cast<unsigned>(a->line_num));
      break;
    }
    case NRF_FAULT_ID_SDK_ERROR: {
      auto* e = reinterpret_cast<const error_info_t*>(info);
      nrf_log_frontend_std(NRF_LOG_SEVERITY_ERROR, "app", "ERROR %u [%s] at %s:%u\r\nPC at: 0x%08x",
                           static_cast<unsigned>(e->err_code), nrf_strerror_get(e->err_code),
                           e->p_file_name ? reinterpret_cast<const char*>(e->p_file_name) : "",
                           static_cast<unsigned>(e->line_num), static_cast<unsigned>(pc));
      break;
    }
    default:
      nrf_log_frontend_std(NRF_LOG_SEVERITY_ERROR, "app", "UNKNOWN FAULT at 0x%08X", static_cast<unsigned>(pc));
      break;
  }
  nrf_log_frontend_std(NRF_LOG_SEVERITY_ERROR, "app", "End of error report");
  NRF_LOG_FINAL_FLUSH();
  if (kernel().debugger_attached()) sim::emit("sys", "breakpoint");
  app_error_save_and_stop(id, pc, info);
}

void app_error_save_and_stop(uint32_t id, uint32_t pc, uintptr_t info) {
  m_error_data.fault_id = id;
  m_error_data.pc = pc;
  m_error_data.error_info = static_cast<uint32_t>(info);
  uint32_t code = id;
  uint32_t line = 0;
  std::string file;
  if (id == NRF_FAULT_ID_SDK_ERROR) {
    auto* e = reinterpret_cast<const error_info_t*>(info);
    code = e->err_code;
    line = e->line_num;
    file = e->p_file_name ? reinterpret_cast<const char*>(e->p_file_name) : "";
  } else if (id == NRF_FAULT_ID_SDK_ASSERT) {
    auto* a = reinterpret_cast<const assert_info_t*>(info);
    code = 0xDEADBEEF;
    line = a->line_num;
    file = a->p_file_name ? reinterpret_cast<const char*>(a->p_file_name) : "";
  }
  // Interrupts stay disabled and the core spins here until it is reset from outside.
  kernel().halt(code, line, file);
}

}  // extern "C"

// The peer manager's bond storage: flash data storage in the three 4 KB pages at the end of the
// application flash (0x7D000..0x80000), two of them holding records and one kept erased as the
// swap page for garbage collection.
//
// Page: a header of two words (tag, page type). Record: three header words (record key and
// length in words; file id and a validity half-word that deletion clears; record id), then the
// data. A write goes to the first data page with room; an update writes the new record and
// invalidates the old one; space of invalidated records comes back only by garbage collection.
//
// Operations are queued and run one at a time for the time the flash takes; each completes in
// the SoftDevice event interrupt (after its SoC event), where its callback runs. A reset aborts
// the operation that runs (its changes are not made) and drops the queue.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {
namespace pm_storage {

constexpr uint32_t kFirstPage = 0x7D000;
constexpr uint32_t kPages = 3;
constexpr uint32_t kPageWords = 1024;

struct Record {
  uint16_t file;
  uint16_t key;
  uint32_t id;
  std::vector<uint8_t> data;
};

// The result of an operation: NRF_SUCCESS, or NRF_ERROR_NO_MEM when the record does not fit.
using Done = std::function<void(uint32_t result)>;

// Reads the pages (formatting them on first use). The records are known at once.
void init();
std::vector<Record> records();
// Replaces the record (file, key) with `data`.
void update(uint16_t file, uint16_t key, const std::vector<uint8_t>& data, Done done);
void delete_file(uint16_t file, Done done);
void gc(Done done);
// Completes in order after everything queued before it.
void barrier(Done done);
// Words held by invalidated records (won back by garbage collection), and free words.
uint32_t dirty_words();
uint32_t free_words();
bool busy();

// Reads the records straight from flash (the world's look; works without a running device).
std::vector<Record> read_flash();

}  // namespace pm_storage
}  // namespace sim

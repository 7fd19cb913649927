#include "drumlin/data_translator.h"

void COPCDataTranslator::Execute() {
  for (;;) {
    const std::vector<Queued> queued = TakeQueued();
    if (queued.empty()) return;
    for (const Queued& entry : queued) {
      if (entry.seed) continue;  // first values of a group, never a client's write
      for (const CAG_ValueBuffer& record : *entry.batch) Report(record);
    }
  }
}

void COPCDataTranslator::Report(const CAG_ValueBuffer& record) {
  COPCReceiveData* receiver = receiver_;
  if (!receiver || record.source != kSourceClient) return;
  if (!AllTags() && !IsSubscribed(record.handle)) return;
  try {
    receiver->OnWriteValue(record.name.c_str(), record.handle, &record.timestamp, &record.value, record.quality);
  } catch (...) {
    // The host's failure must not end the reports of later writes.
  }
}

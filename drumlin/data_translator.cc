#include "drumlin/data_translator.h"

void COPCDataTranslator::Execute() {
  while (std::unique_ptr<CAG_Value> record = TakeQueued()) {
    COPCReceiveData* receiver = receiver_;
    if (!receiver || record->source != kSourceClient) continue;
    if (!AllTags() && !IsSubscribed(record->handle)) continue;
    try {
      receiver->OnWriteValue(record->name.c_str(), record->handle, &record->timestamp,
                             &record->value, record->quality);
    } catch (...) {
      // The host's failure must not end the reports of later writes.
    }
  }
}

// COPCDataTranslator: the customer that reports client writes to the host. One per process,
// created by the first CreateNewOPCServerObject; its worker calls the host's OnWriteValue once per
// value an OPC client wrote (source mark 1), in the order the writes reached the data manager.
// Values the host pushed itself are discarded.
#pragma once

#include <atomic>

#include "idl/opcda.h"  // before drumlin.h: it brings OPCSERVERSTATE
#include "drumlin/data_customer.h"
#include "drumlin/drumlin.h"

class COPCDataTranslator : public opcData::COPCDataCustomer {
 public:
  COPCDataTranslator() = default;
  ~COPCDataTranslator() override { Shutdown(); }

  void SetReceiver(COPCReceiveData* receiver) { receiver_ = receiver; }
  COPCReceiveData* Receiver() const { return receiver_; }

  void Execute() override;

 private:
  void Report(const CAG_ValueBuffer& record);

  std::atomic<COPCReceiveData*> receiver_{nullptr};
};

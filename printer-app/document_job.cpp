#include "document_job.h"

namespace krv::app {

void addDocumentFilters(pappl_system_t*) {}

}  // namespace krv::app

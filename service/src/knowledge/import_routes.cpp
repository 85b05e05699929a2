// CSV import of knowledge entries with a report per row.
#include "knowledge/entry_routes.h"

#include "http/multipart.h"
#include "knowledge/csv_rows.h"
#include "knowledge/import.h"
#include "services.h"

namespace qvo::knowledge {
using namespace qvo::http;

namespace {

// The multipart part must be named file, else 400; all parsed rows go to importRows together and
// the response is its report.
Response importCsv(RequestContext &ctx) {
    auto form = parseMultipart(ctx.request);
    const auto *file = form.file("file");
    if (!file)
        badRequest("请选择要导入的 CSV 文件");
    auto rows = readCsvRows(file->data);
    return http::json(importRows(ctx.db(), ctx.tenantId(), rows).toJson());
}

} // namespace

// Needs the admin or superadmin role with tenant scope; the last argument is 6 * 1024 * 1024.
std::vector<Route> importRoutes() {
    return {{Verb::post, "/api/admin/knowledge/import", Access::roles({"admin", "superadmin"}).tenantScoped(), importCsv,
             "import entries from a CSV file (question, answer, category)", 6 * 1024 * 1024}};
}

} // namespace qvo::knowledge

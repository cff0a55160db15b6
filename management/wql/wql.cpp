/*
 * Compiles a query text into an object that filters and trims instances of one class. CompileWql
 * parses the text, looks up the FROM class, turns the selected names into schema indices and binds
 * the WHERE tree to the same schema. The Query it returns holds the results of those steps, so
 * Matches and Project look up no names.
 */
#include "management/wql/wql.h"

#include "management/wql/wql_binder.h"
#include "management/wql/wql_error.h"
#include "management/wql/wql_parser.h"

namespace kestrow::wbem {
namespace {

class Query final : public CompiledQuery {
 public:
  Query(ClassProviderPtr provider, std::optional<std::vector<int>> kept, wql::BoundConditionPtr where)
      : provider_(std::move(provider)), kept_(std::move(kept)), where_(std::move(where)) {}

  const ClassProviderPtr& provider() const override { return provider_; }

  bool Matches(const SWbemObject& object) const override {
    // Only True selects, so Unknown is dropped like False: while DriveType is Null, neither
    // DriveType = 3 nor NOT DriveType = 3 lets the object through.
    return !where_ || where_->Evaluate(object) == wql::Truth::True;
  }

  SWbemObjectPtr Project(const SWbemObjectPtr& object) const override {
    if (!kept_) return object;
    return object->Projected(*kept_);
  }

 private:
  ClassProviderPtr provider_;
  std::optional<std::vector<int>> kept_;  // schema indices; none for SELECT *
  wql::BoundConditionPtr where_;
};

}  // namespace

std::unique_ptr<CompiledQuery> CompileWql(const QString& text, const ProviderRegistry& providers) {
  // The whole text is parsed first, so a syntax error is reported before an unknown name.
  const wql::ParsedQuery parsed = wql::Parse(text);

  ClassProviderPtr provider = providers.Find(parsed.className.name);
  if (!provider) {
    wql::RaiseInvalidClass(QStringLiteral("%1 at position %2 is not a known class")
                               .arg(wql::Quote(parsed.className.name), QString::number(parsed.className.position)));
  }
  const ClassSchemaPtr schema = provider->schema();

  std::optional<std::vector<int>> kept;
  if (!parsed.selectAll) {
    kept.emplace();
    for (const wql::ParsedName& name : parsed.properties) kept->push_back(wql::ResolveProperty(*schema, name));
    // The key goes last, even if the query already named it, so an index can occur twice; a
    // negative index adds nothing.
    const int key = schema->indexOf(schema->key());
    if (key >= 0) kept->push_back(key);
  }
  wql::BoundConditionPtr where = parsed.where ? wql::Bind(*parsed.where, *schema) : nullptr;
  return std::make_unique<Query>(std::move(provider), std::move(kept), std::move(where));
}

}  // namespace kestrow::wbem

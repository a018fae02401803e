#include "core/account/records.hpp"

namespace pelmor::json {

TypeDescription Codec<account::AuthLogoutRequiredEvent>::describe(TypeCatalog& catalog) {
  static constexpr std::string_view kName = "AuthLogoutRequiredEvent";
  constexpr std::uint64_t kId = type_id<account::AuthLogoutRequiredEvent>();
  if (catalog.reserve(kId, std::string(kName))) {
    RecordDefinition definition;
    definition.name = kName;
    definition.type_id = kId;
    definition.doc =
        " Event emitted when authentication logout is required.\n"
        "\n"
        " This event is sent to the frontend when the backend receives a 401 Unauthorized\n"
        " or 403 Forbidden response from the API, indicating that the user's session\n"
        " is no longer valid.\n"
        "\n"
        " # Examples\n"
        "\n"
        " ```typescript\n"
        " import { events } from './bindings';\n"
        "\n"
        " await events.authLogoutRequiredEvent.listen(() => {\n"
        "   signOut();\n"
        " });\n"
        " ```";
    // The one value of a record without fields is null: an untagged unit variant says so.
    definition.shape = RecordDefinition::Shape::kEnum;
    definition.tagging = Tagging::kUntagged;
    VariantDefinition only;
    only.name = kName;
    only.shape = VariantDefinition::Shape::kUnit;
    definition.variants.push_back(std::move(only));
    catalog.define(std::move(definition));
  }
  return TypeDescription::record(RecordReference{std::string(kName), kId, {}});
}

}  // namespace pelmor::json

namespace pelmor::account {

json::TypeDescription user_type_description(json::TypeCatalog& catalog) {
  return json::describe<User>(catalog);
}

json::TypeDescription auth_session_stats_type_description(json::TypeCatalog& catalog) {
  return json::describe<AuthSessionStats>(catalog);
}

json::TypeDescription beta_status_response_type_description(json::TypeCatalog& catalog) {
  return json::describe<BetaStatusResponse>(catalog);
}

json::TypeDescription login_response_type_description(json::TypeCatalog& catalog) {
  return json::describe<LoginResponse>(catalog);
}

json::TypeDescription mfa_challenge_response_type_description(json::TypeCatalog& catalog) {
  return json::describe<MfaChallengeResponse>(catalog);
}

json::TypeDescription auth_login_result_type_description(json::TypeCatalog& catalog) {
  return json::describe<AuthLoginResult>(catalog);
}

json::TypeDescription desktop_oauth_exchange_response_type_description(
    json::TypeCatalog& catalog) {
  return json::describe<DesktopOAuthExchangeResponse>(catalog);
}

json::TypeDescription desktop_oauth_registration_data_type_description(
    json::TypeCatalog& catalog) {
  return json::describe<DesktopOAuthRegistrationData>(catalog);
}

json::TypeDescription oauth_callback_event_type_description(json::TypeCatalog& catalog) {
  return json::describe<OAuthCallbackEvent>(catalog);
}

json::TypeDescription auth_logout_required_event_type_description(json::TypeCatalog& catalog) {
  return json::describe<AuthLogoutRequiredEvent>(catalog);
}

}  // namespace pelmor::account

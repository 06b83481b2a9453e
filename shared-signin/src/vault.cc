// The vault: the shared record's item in the user's keyring, through
// libsecret (freedesktop Secret Service API). The mapping is documented in
// shared_signin.h; it must stay as it is, since every desktop application of
// the maker finds the record by it.
//
// libsecret's simple password calls are not used: on a locked collection a
// lookup answers "nothing" without an error, which would read a locked
// keyring as a signed-out user, and a store raises an unlock prompt, which
// hangs a process without a person in front of it. So each operation opens
// its own connection with a service type that refuses every prompt, asks the
// default collection whether it is locked, and works on the items itself.
#include <glib.h>
#include <libsecret/secret.h>

#include <memory>
#include <vector>

#include "shared_signin/shared_signin.h"

namespace shared_signin {

// ---------------------------------------------------------------- a service that never prompts

struct NoPromptService {
    SecretService parent;
};
struct NoPromptServiceClass {
    SecretServiceClass parent_class;
};

G_DEFINE_TYPE(NoPromptService, no_prompt_service, SECRET_TYPE_SERVICE)

namespace {

constexpr const char* kPromptRefused = "the keyring asked for a prompt, and prompts are never raised";
constexpr const char* kEncryptedSession = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*, GError** error) {
    g_set_error_literal(error, SECRET_ERROR, SECRET_ERROR_PROTOCOL, kPromptRefused);
    return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                         GAsyncReadyCallback callback, gpointer user_data) {
    g_task_report_new_error(self, callback, user_data, nullptr, SECRET_ERROR, SECRET_ERROR_PROTOCOL, "%s",
                            kPromptRefused);
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

}  // namespace

static void no_prompt_service_class_init(NoPromptServiceClass* klass) {
    SecretServiceClass* service = SECRET_SERVICE_CLASS(klass);
    service->prompt_sync = refuse_prompt_sync;
    service->prompt_async = refuse_prompt_async;
    service->prompt_finish = refuse_prompt_finish;
}

static void no_prompt_service_init(NoPromptService*) {}

namespace {

// ---------------------------------------------------------------- owners of GLib objects

struct ObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using Object = std::unique_ptr<T, ObjectUnref>;

struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
    std::vector<SecretItem*> all() const {
        std::vector<SecretItem*> out;
        for (GList* at = items; at; at = at->next) out.push_back(SECRET_ITEM(at->data));
        return out;
    }
};

std::string take_error(GError* error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    g_clear_error(&error);
    return "keyring: " + text;
}

const SecretSchema* record_schema() {
    // Matched by attributes only: items written by other programs under
    // another schema name are found all the same.
    static SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "io.kelvo.desktop.SharedSignin";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct Attributes {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    explicit Attributes(const VaultIdentity& identity) {
        g_hash_table_insert(table, g_strdup("service"), g_strdup(identity.service.c_str()));
        g_hash_table_insert(table, g_strdup("account"), g_strdup(identity.account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
};

// The default collection, unlocked, over an encrypted session; nothing when
// the keyring has no default collection.
struct OpenVault {
    Object<SecretService> service;
    Object<SecretCollection> collection;
};

Expected<OpenVault, std::string> open_vault() {
    GError* error = nullptr;
    OpenVault vault;
    vault.service.reset(
        secret_service_open_sync(no_prompt_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!vault.service) return fail(take_error(error, "the Secret Service is not reachable"));
    const gchar* algorithms = secret_service_get_session_algorithms(vault.service.get());
    if (!algorithms || std::string_view(algorithms) != kEncryptedSession) {
        return fail(std::string("keyring: the Secret Service offers no encrypted session"));
    }
    vault.collection.reset(secret_collection_for_alias_sync(vault.service.get(), SECRET_COLLECTION_DEFAULT,
                                                            SECRET_COLLECTION_NONE, nullptr, &error));
    if (error) return fail(take_error(error, "the default collection cannot be read"));
    if (vault.collection && secret_collection_get_locked(vault.collection.get())) {
        return fail(std::string("keyring: the default collection is locked"));
    }
    return vault;
}

Expected<std::unique_ptr<ItemList>, std::string> find_items(const OpenVault& vault, const VaultIdentity& identity,
                                                            bool with_secrets) {
    auto found = std::make_unique<ItemList>();
    if (!vault.collection) return found;
    Attributes attributes(identity);
    GError* error = nullptr;
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (with_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    found->items = secret_collection_search_sync(vault.collection.get(), record_schema(), attributes.table, flags,
                                                 nullptr, &error);
    if (error) return fail(take_error(error, "searching the keyring failed"));
    for (SecretItem* item : found->all()) {
        if (secret_item_get_locked(item)) return fail(std::string("keyring: the item is locked"));
    }
    return found;
}

}  // namespace

VaultIdentity vault_identity() { return VaultIdentity{KELVO_SIGNIN_KEYRING_SERVICE, "shared"}; }

VaultRead read_shared_record(const VaultIdentity& identity) {
    auto vault = open_vault();
    if (!vault) return fail(vault.error());
    auto items = find_items(*vault, identity, true);
    if (!items) return fail(items.error());
    SecretItem* newest = nullptr;
    for (SecretItem* item : (*items)->all()) {
        if (!newest || secret_item_get_modified(item) > secret_item_get_modified(newest)) newest = item;
    }
    if (!newest) return std::optional<SharedRecord>();
    SecretValue* value = secret_item_get_secret(newest);
    if (!value) return fail(std::string("keyring: the item's secret could not be read"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return fail(std::string("keyring: the secret is not UTF-8 text"));
    }
    return parse_shared_record(text);
}

VaultStatus store_vault_secret(const VaultIdentity& identity, std::string_view secret) {
    auto vault = open_vault();
    if (!vault) return fail(vault.error());
    if (!vault->collection) return fail(std::string("keyring: there is no default collection"));
    auto items = find_items(*vault, identity, false);
    if (!items) return fail(items.error());
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    auto existing = (*items)->all();
    for (SecretItem* item : existing) {
        if (!secret_item_set_secret_sync(item, value, nullptr, &error)) break;
    }
    if (existing.empty()) {
        Attributes attributes(identity);
        std::string label = "Shared desktop sign-in (" + identity.service + ")";
        Object<SecretItem> created(secret_item_create_sync(vault->collection.get(), record_schema(), attributes.table,
                                                           label.c_str(), value, SECRET_ITEM_CREATE_NONE, nullptr,
                                                           &error));
    }
    secret_value_unref(value);
    if (error) return fail(take_error(error, "storing in the keyring failed"));
    return {};
}

VaultStatus delete_vault_entry(const VaultIdentity& identity) {
    auto vault = open_vault();
    if (!vault) return fail(vault.error());
    auto items = find_items(*vault, identity, false);
    if (!items) return fail(items.error());
    for (SecretItem* item : (*items)->all()) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(item, nullptr, &error)) return fail(take_error(error, "deleting failed"));
    }
    return {};
}

}  // namespace shared_signin

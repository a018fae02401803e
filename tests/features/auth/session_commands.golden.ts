export const commands = {
/**
 * Checks if a user is currently authenticated.
 */
async isAuthenticated() : Promise<Result<boolean, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("is_authenticated") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Quickly checks authentication status from cache without validation.
 * This is faster but may return stale data.
 */
async isCachedAuthenticated() : Promise<Result<boolean, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("is_cached_authenticated") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Gets the currently authenticated user.
 */
async getCurrentUser() : Promise<Result<User | null, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("get_current_user") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Gets the cached user without performing validation.
 * This is faster but may return stale data.
 */
async getCachedUser() : Promise<Result<User | null, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("get_cached_user") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Gets the pending OAuth user for registration completion.
 * This is used by the OAuth registration page to display user info.
 */
async getPendingOauthUser() : Promise<Result<User | null, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("get_pending_oauth_user") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Validates the current session using smart caching.
 * Returns cached result if validation was recent, otherwise checks with API.
 */
async validateSession() : Promise<Result<boolean, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("validate_session") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Forces session validation by bypassing cache.
 * Use this for critical operations that require current session state.
 */
async forceValidateSession() : Promise<Result<boolean, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("force_validate_session") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Invalidates the session cache, forcing fresh validation on next check.
 */
async invalidateSessionCache() : Promise<Result<null, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("invalidate_session_cache") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Gets the current session token.
 */
async getSessionToken() : Promise<Result<string | null, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("get_session_token") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Checks if the API is reachable and healthy.
 */
async checkApiHealth() : Promise<Result<boolean, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("check_api_health") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Checks if a user has a specific permission with smart caching.
 */
async hasPermission(permission: string) : Promise<Result<boolean, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("has_permission", { permission }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Checks if a user has any of the specified permissions.
 */
async hasAnyPermission(permissions: string[]) : Promise<Result<boolean, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("has_any_permission", { permissions }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Checks if a user has all of the specified permissions.
 */
async hasAllPermissions(permissions: string[]) : Promise<Result<boolean, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("has_all_permissions", { permissions }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Gets the cached user permissions without performing any validation.
 */
async getCachedPermissions() : Promise<Result<string[], DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("get_cached_permissions") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Forces a refresh of user permissions from the API, bypassing cache.
 */
async forceRefreshPermissions() : Promise<Result<null, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("force_refresh_permissions") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Invalidates the permissions cache, forcing fresh validation on next check.
 */
async invalidatePermissionsCache() : Promise<Result<null, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("invalidate_permissions_cache") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
}


/** user-defined events **/


export const events = __makeEvents__<{
authLogoutRequiredEvent: AuthLogoutRequiredEvent,
oAuthCallbackEvent: OAuthCallbackEvent,
}>({
authLogoutRequiredEvent: "auth-logout-required-event",
oAuthCallbackEvent: "o-auth-callback-event",
})

/** user-defined constants **/



/** user-defined types **/

/**
 * Represents a user in the system.
 */
export type User = {
  /**
   * Unique identifier for the user.
   */
  id: string;
  /**
   * User's chosen username.
   */
  username: string;
  /**
   * User's email address.
   */
  email: string;
  /**
   * URL to user's avatar image, if any.
   */
  avatar_url?: string | null;
  /**
   * Pre-signed URL to user's avatar image, if any.
   */
  avatar_presigned_url?: string | null;
  /**
   * Timestamp when the user account was created.
   */
  created_at: string;
  /**
   * Timestamp when the user account was last updated.
   */
  updated_at: string;
  /**
   * Timestamp when the user account was deleted, if any.
   */
  deleted_at?: string | null;
  /**
   * Timestamp of last user activity.
   */
  last_active_at: string | null;
  /**
   * Whether the user's email is verified.
   */
  email_verified: boolean | null;
  /**
   * Additional metadata for the user.
   */
  metadata?: JsonValue;
  /**
   * List of permission names granted to the user.
   */
  permissions?: string[];
  /**
   * User preferences as a JSON object.
   */
  preferences?: JsonValue;
  /**
   * List of role names assigned to the user.
   */
  roles?: string[];
  /**
   * User's account status.
   */
  status: string;
  /**
   * Whether the user has beta access.
   */
  beta_access?: boolean;
  /**
   * Whether the user participated in the beta program (permanent badge).
   */
  beta_participant?: boolean;
  /**
   * Number of beta invitations remaining.
   */
  invitations_remaining?: number;
  /**
   * Subscription tier of the account, if any.
   */
  tier?: string | null;
  /**
   * Timestamp when the current tier ends, if it does.
   */
  tier_expires_at?: string | null;
  /**
   * Timestamp when the tier last changed, if it did.
   */
  tier_changed_at?: string | null;
  /**
   * Names of the entitlements the account holds.
   */
  entitlements?: string[];
  /**
   * Names of the badges the user earned.
   */
  badges?: string[];
};
/**
 * Aggregated session counts for the authenticated user.
 */
export type AuthSessionStats = {
  /**
   * Total number of sessions.
   */
  total_sessions: number;
  /**
   * Active (non-revoked and non-expired) sessions.
   */
  active_sessions: number;
  /**
   * Expired sessions.
   */
  expired_sessions: number;
  /**
   * Revoked sessions.
   */
  revoked_sessions: number;
  /**
   * Desktop sessions.
   */
  desktop_sessions: number;
  /**
   * Web sessions.
   */
  web_sessions: number;
  /**
   * Employee sessions.
   */
  employee_sessions: number;
};
/**
 * Response from the beta status endpoint.
 * Holds the user's referral programme progress and invite link.
 */
export type BetaStatusResponse = {
  /**
   * Whether the user currently has beta access
   */
  beta_access: boolean;
  /**
   * Number of invitations the user can still send
   */
  invitations_remaining?: number;
  /**
   * The user's unique invite link for sharing (omitted when not yet generated)
   */
  invite_link?: string;
  /**
   * Number of referrals that have been qualified (signup + email verification)
   */
  qualified_referral_count?: number;
  /**
   * Milestone thresholds the user has reached (e.g., [5])
   */
  milestones?: number[];
};
/**
 * Result of a login attempt.
 */
export type AuthLoginResult = ({ kind: "success" } & {
  login: LoginResponse;
}) | ({ kind: "mfa_required" } & {
  challenge: MfaChallengeResponse;
});
/**
 * Response payload for successful login.
 */
export type LoginResponse = {
  /**
   * The authenticated user's information.
   */
  user: User;
  /**
   * Session token for subsequent requests.
   */
  token: string;
  /**
   * Refresh token for renewing the session.
   */
  refresh_token: string;
  /**
   * Timestamp when the token expires.
   */
  expires_at: string;
  /**
   * Type of session (desktop or web).
   */
  session_type: string;
};
/**
 * Response payload when MFA verification is required during login.
 */
export type MfaChallengeResponse = {
  /**
   * Whether MFA is required.
   */
  mfa_required: boolean;
  /**
   * Temporary token used to complete MFA verification.
   */
  mfa_temporary_token: string;
  /**
   * Timestamp when the temporary token expires.
   */
  expires_at: string;
};
/**
 * Response from the desktop OAuth code exchange endpoint.
 * This is the `data` field from the API's SuccessResponse envelope.
 */
export type DesktopOAuthExchangeResponse = {
  /**
   * Whether this is a new user requiring registration.
   */
  is_new_user: boolean;
  /**
   * Login response for existing users.
   */
  login_response: LoginResponse | null;
  /**
   * Registration data for new users.
   */
  registration_data: DesktopOAuthRegistrationData | null;
};
/**
 * Registration bootstrap data for new OAuth users.
 */
export type DesktopOAuthRegistrationData = {
  /**
   * OAuth provider name (google/discord).
   */
  provider: string;
  /**
   * Provider's unique identifier for the user.
   */
  provider_id: string;
  /**
   * Email from OAuth provider.
   */
  email: string;
  /**
   * Suggested username based on OAuth profile.
   */
  suggested_username: string;
  /**
   * OAuth state token needed for CompleteOAuthRegistration.
   */
  state: string;
};
/**
 * Unified auth error type for the command/IPC boundary.
 *
 * This type wraps `AppError` and is what the commands use to return auth-related
 * errors to the frontend. Internal service-layer errors use `AuthServiceError`
 * instead.
 */
export type AuthError = { type: "operation"; message: {
  message: string;
} } | { type: "app"; message: AppError };
/**
 * Base application error used throughout the code base.
 *
 * This is the primitive error type into which all feature errors eventually convert.
 * It can be wrapped in `DomainError` to add domain context at the boundary to the front end.
 */
export type AppError = { type: "Io"; message: {
  message: string;
} } | { type: "Operation"; message: {
  message: string;
} } | { type: "FeatureUnavailable"; message: {
  message: string;
  code: string;
  required_flags: string[];
} } | { type: "Unexpected"; message: {
  message: string;
} } | { type: "Cancelled" };
/**
 * Event emitted when authentication logout is required.
 *
 * This event is sent to the frontend when the backend receives a 401 Unauthorized
 * or 403 Forbidden response from the API, indicating that the user's session
 * is no longer valid.
 *
 * # Examples
 *
 * ```typescript
 * import { events } from './bindings';
 *
 * await events.authLogoutRequiredEvent.listen(() => {
 *   signOut();
 * });
 * ```
 */
export type AuthLogoutRequiredEvent = null;
/**
 * Event emitted when an OAuth callback URL is received.
 *
 * This event is sent to the frontend when the OAuth plugin receives a callback URL
 * from the OAuth provider, containing the authorization code or error response.
 *
 * # Examples
 *
 * ```typescript
 * import { events } from './bindings';
 *
 * await events.oAuthCallbackEvent.listen((event) => {
 *   handleOAuthCallback(event.payload.url);
 * });
 * ```
 */
export type OAuthCallbackEvent = {
  /**
   * The OAuth callback URL containing the authorization code or error
   */
  url: string;
};


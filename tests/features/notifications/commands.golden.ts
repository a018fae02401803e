export const commands = {
/**
 * Submits feedback to the API using the authenticated client.
 */
async submitFeedback(feedbackType: string, description: string) : Promise<Result<string, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("submit_feedback", { feedbackType, description }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async submitAppReview(targetType: string, targetKey: string, targetName: string, userRating: number, userOpinionKey: string | null, shareWithDeveloper: boolean | null, targetContext: JsonValue | null) : Promise<Result<string, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("submit_app_review", { targetType, targetKey, targetName, userRating, userOpinionKey, shareWithDeveloper, targetContext }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async submitStartupAppRating(startupEntry: string, startupAppName: string, startupRegistryName: string, userRating: number, currentEnabled: boolean, userOpinion: string | null, shareAnonymously: boolean | null) : Promise<Result<string, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("submit_startup_app_rating", { startupEntry, startupAppName, startupRegistryName, userRating, currentEnabled, userOpinion, shareAnonymously }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Fetches notifications for the authenticated user
 *
 * Served from an in-memory cache that lives 2 minutes and is dropped when notifications are
 * marked read.
 */
async fetchNotifications(includeRead: boolean) : Promise<Result<UserNotification[], DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("fetch_notifications", { includeRead }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Fetches notifications bypassing the cache
 */
async fetchNotificationsFresh(includeRead: boolean) : Promise<Result<UserNotification[], DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("fetch_notifications_fresh", { includeRead }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Gets the count of unread notifications for the authenticated user
 *
 * Served from an in-memory cache that lives 30 seconds.
 */
async getUnreadNotificationsCount() : Promise<Result<number, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("get_unread_notifications_count") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Marks a notification as read
 */
async markNotificationAsRead(notificationId: string) : Promise<Result<null, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("mark_notification_as_read", { notificationId }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Marks selected notifications as read.
 */
async markNotificationsAsRead(notificationIds: string[]) : Promise<Result<null, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("mark_notifications_as_read", { notificationIds }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Marks all notifications as read for the authenticated user
 */
async markAllNotificationsAsRead() : Promise<Result<null, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("mark_all_notifications_as_read") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Tracks when a user clicks on a notification action button
 */
async trackNotificationClick(notificationId: string) : Promise<Result<null, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("track_notification_click", { notificationId }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Invalidates all notification caches
 */
async invalidateNotificationCache() : Promise<Result<null, DomainError>> {
    try {
    return { status: "ok", data: await SHELL_INVOKE("invalidate_notification_cache") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
}

/** user-defined events **/


export const events = __makeEvents__<{
notificationsUpdatedEvent: NotificationsUpdatedEvent,
}>({
notificationsUpdatedEvent: "notifications-updated-event",
})

export type UserNotification = {
  id: string;
  title: string;
  message: string;
  type: string;
  action_url: string | null;
  action_label: string | null;
  is_read: boolean;
  delivered_at: string;
  read_at: string | null;
};
/**
 * Event emitted when new notifications are detected
 */
export type NotificationsUpdatedEvent = {
  /**
   * Number of new notifications since last check
   */
  newCount: number;
  /**
   * Current total unread count
   */
  unreadCount: number;
  /**
   * The new notifications (if available)
   */
  newNotifications: UserNotification[];
};

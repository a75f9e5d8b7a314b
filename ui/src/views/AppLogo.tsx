/** The product's mark, drawn in the current text colour. */
export function AppLogo({ className }: { className?: string }) {
  return (
    <svg
      aria-hidden
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.75}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={className}
    >
      <path d="M4 7 12 3 20 7 20 17 12 21 4 17Z" />
      <path d="M4 7 12 11 20 7" />
      <path d="M12 11V21" />
      <circle cx="12" cy="15.5" r="1.6" fill="currentColor" stroke="none" />
    </svg>
  );
}
